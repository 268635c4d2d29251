// CV_reader: reads outside pictures for Corvella in a process of its own (platform/Reader.h).

#include "Reader.h"

int main()
{
    Platform::RunReaderProcess();
}
