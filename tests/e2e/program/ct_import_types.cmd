check %n/main.vesk
