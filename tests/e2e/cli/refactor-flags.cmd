refactor --dry-run a.vesk --force
