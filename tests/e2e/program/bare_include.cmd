check -I %n/inc %n/main.vesk
