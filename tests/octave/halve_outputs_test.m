function status = halve_outputs_test()
% CubeHalve in the real host: the bits of the Octave code it replaces
% (halve_volume_reference) for every axis set on random volumes of short
% and odd shapes and on a real brain, on 1 and 13 threads.
  rand('seed', 6);
  randn('seed', 6);
  shapes = {[1 1 1], [1 1], [7 1], [1 9], [2 2 2], [3 4 5], [16 17 18], [39 40 41], [81 1 80], [17 23]};
  sets = logical(dec2bin(0:7) - '0');
  for s = shapes
    f = 100 * randn(s{1});
    for k = 1:rows(sets)
      axes = sets(k, [3 2 1]);
      want = halve_volume_reference(f, axes);
      name = sprintf('%s, axes %s', mat2str(s{1}), mat2str(axes));
      check([name ': the Octave code''s bits'], sameBits(CubeHalve(f, double(axes)), want));
      setenv('CUBETOOLS_THREADS', '13');
      many = CubeHalve(f, double(axes));
      unsetenv('CUBETOOLS_THREADS');
      check([name ': 13 threads'], sameBits(many, want));
    end
  end
  brain = '/usr/share/mricron/templates/ch2bet.nii.gz';
  if exist(brain, 'file')
    f = double(nifti_read(brain));
    check('brain: the Octave code''s bits', sameBits(CubeHalve(f, [1 1 1]), halve_volume_reference(f, true(1, 3))));
  else
    check(['the brain (Debian''s mricron-data) at ' brain], false);
  end
  status = check_summary();
end

function same = sameBits(a, b)
  same = isequal(size(a), size(b)) && strcmp(class(a), class(b)) && ...
         isequal(typecast(a(:), 'uint64'), typecast(b(:), 'uint64'));
end
