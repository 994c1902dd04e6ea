check --vesk-fuel 5000 %f
