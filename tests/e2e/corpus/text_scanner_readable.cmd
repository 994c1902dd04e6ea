ast text_scanner.vesk
