cpu-features uefi features.tac
