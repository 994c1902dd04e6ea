run a.vesk --dce-test-kill
