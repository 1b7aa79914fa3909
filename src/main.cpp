// Process entry; everything it does is in app::runApplication.
#include "app/AppEntry.h"

int main(int argc, char** argv) { return app::runApplication(argc, argv); }
