/*
 * Entry point: the whole process is handed to vl::run, which ends it itself.
 */
#include "run.h"

int main() { vl::run(); }
