#include "app/startup.h"

int main(int argc, char** argv) { return startup::startC2E({argv + 1, argv + argc}); }
