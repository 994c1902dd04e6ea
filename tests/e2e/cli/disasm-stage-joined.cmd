disasm --stage=backend a.vesk
