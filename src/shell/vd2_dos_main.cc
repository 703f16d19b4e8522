// vd2-dos: the installer. Sets up the product's working directory (the control
// tables in CTL\, DISKINFO\, the drive links of dosdevices/), adds and removes
// drives and changer disks, and lists what is configured (installer.h).
#include "shell/installer.h"

int main(int argc, char** argv) { return cdindex::RunInstaller(argc, argv); }
