%n/main.vesk
