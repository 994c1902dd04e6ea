run private_tagged/main.vesk
