test native/passes.vesk --target win64 --vm-only
