check --vesk-fuel 1000000000 %f
