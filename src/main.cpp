// Process entry: ui::shell::runApplication does everything.
#include "ui/shell/AppEntry.h"

int main(int argc, char** argv) { return ui::shell::runApplication(argc, argv); }
