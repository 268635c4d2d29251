// Corvella's entry point.

#include "CV_Program.h"

int main(int argc, char** argv)
{
    return RunCorvella(argc, argv);
}
