// Process entry; everything it does is in ui::runApplication.
#include "ui/shell/AppEntry.h"

int main(int argc, char** argv) { return ui::runApplication(argc, argv); }
