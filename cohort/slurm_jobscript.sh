#!/bin/sh
# properties = {properties}
# One pair on a Slurm node, run by slurm_job.py straight from the
# properties above: no second engine started on the node.
exec /usr/bin/python3 {slurm_job} "$0"
