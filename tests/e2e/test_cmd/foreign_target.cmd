test native/passes.vesk --target win64 --verbose
