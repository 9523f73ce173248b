// Fixture of the include-cycle check: a file of the top folder.
#include "f/f.h"
