fmt --bogus=1 formatted.vesk
