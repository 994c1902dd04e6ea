disasm --full --target win64 %n/main.vesk
