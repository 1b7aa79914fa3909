// Process entry: the allocator set first, then ui::shell::runApplication does the rest.
#include "core/AllocatorSettings.h"
#include "ui/shell/AppEntry.h"

int main(int argc, char** argv) {
    core::fixAllocatorThresholds();
    return ui::shell::runApplication(argc, argv);
}
