setup --remove
