refactor %f --dry-run
