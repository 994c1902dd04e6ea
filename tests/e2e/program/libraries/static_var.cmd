run shared_var/main.vesk
