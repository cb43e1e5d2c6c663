/*
 * Passes the command line to ProgramEntry, whose result becomes the exit status.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return ProgramEntry(argc, argv); }
