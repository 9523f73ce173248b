// Fixture of the include-cycle check: within its own folder.
