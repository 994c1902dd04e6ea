setup --remove --force
