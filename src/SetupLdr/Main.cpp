// The entry point: runs the loader and ends the process with its exit code.
#include "SetupLdr/SetupLdr.h"

int main() { win::ExitProcess(LoaderMain()); }
