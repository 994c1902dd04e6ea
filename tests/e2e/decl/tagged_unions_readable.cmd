ast tagged_unions.vesk
