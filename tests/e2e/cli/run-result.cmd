run run_result.vesk -- --target b.vesk
