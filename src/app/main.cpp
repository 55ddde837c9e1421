/*
 * Passes the command line to run and exits with the status it returns, if it returns.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return varediz::app::run(argc, argv); }
