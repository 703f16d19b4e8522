// cdindex: the CD-ROM indexer. "cdindex /C" checks and indexes every
// configured disk; "cdindex" alone configures drives and changer disks.
#include "shell/program.h"

int main(int argc, char** argv) { return cdindex::RunProgram(argc, argv); }
