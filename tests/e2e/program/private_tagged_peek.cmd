check private_tagged/peek.vesk
