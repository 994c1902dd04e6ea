run fn_args.vesk
