/*
 * Passes the arguments to run_driver and returns its exit code.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return orvpc::run_driver(argc, argv); }
