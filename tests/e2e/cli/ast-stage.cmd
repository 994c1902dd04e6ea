ast a.vesk --stage=lowered
