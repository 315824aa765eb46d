#pragma once

// The one entry point of the application library. The runner calls it with the
// program's arguments; it returns the process exit code.
extern "C" __attribute__((visibility("default"))) int tolvi_app_main(int argc, char **argv);
