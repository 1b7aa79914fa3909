// Process entry; everything it does is in ui::shell::runApplication.
#include "ui/shell/AppEntry.h"

int main(int argc, char** argv) { return ui::shell::runApplication(argc, argv); }
