run -- a.vesk
