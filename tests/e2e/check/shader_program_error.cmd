check --shader-trees %n/main.vesk
