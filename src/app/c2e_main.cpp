/*
 * Forwards every argument after the program name to startC2E and returns its exit status.
 */
#include "app/startup.h"

int main(int argc, char** argv) {
    return app::startC2E({argv + 1, argv + argc});
}
