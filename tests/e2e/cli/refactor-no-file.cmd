refactor --force
