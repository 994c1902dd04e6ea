fmt --stdout formatted.vesk bom.vesk
