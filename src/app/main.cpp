#include "driver.h"

int main(int argc, char** argv) { return RunKestrune(argc, argv); }
