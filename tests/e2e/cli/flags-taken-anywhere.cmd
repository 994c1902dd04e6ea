tokens --skip-link-check --shader-trees %f --dce-report --dll --svo --profile --profile=p.txt --map --map=m.txt --no-dce -O0
