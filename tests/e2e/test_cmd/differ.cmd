test native/args.vesk native/passes.vesk
