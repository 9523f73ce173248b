// Fixture of the include-cycle check: f leads into a cycle without being in
// one; a system header does not count.
#include <d/d.h>
#include "a/a.h"
