run bare_nested/main.vesk
