run -I %n/inc %n/main.vesk
