function status = prefilter_outputs_test()
% CubePrefilter in the real host: the bits of the Octave code it replaces
% (spline_coefficients_reference) on random volumes of every short shape
% and on a slab of a real brain, on 1 and 13 threads; spline_coefficients
% through it; and the coefficients interpolating the nodes (a model check).
  rand('seed', 5);
  randn('seed', 5);
  shapes = {[1 1 1], [1 1], [7 1], [1 9], [2 2 2], [3 20 21], [39 40 41], [80 81 2], [81 1 80], ...
            [1 80 81], [17 23], [24 30 1], [64 25 32]};
  for s = shapes
    f = 100 * randn(s{1});
    want = spline_coefficients_reference(f);
    check(sprintf('%s: the Octave code''s bits', mat2str(s{1})), sameBits(CubePrefilter(f), want));
    check(sprintf('%s: spline_coefficients', mat2str(s{1})), sameBits(spline_coefficients(f), want));
    setenv('CUBETOOLS_THREADS', '13');
    many = CubePrefilter(f);
    unsetenv('CUBETOOLS_THREADS');
    check(sprintf('%s: 13 threads', mat2str(s{1})), sameBits(many, want));
  end
  check('empty stays empty', isequal(size(CubePrefilter(zeros(0, 4))), [0 4]));

  brain = '/usr/share/mricron/templates/ch2bet.nii.gz';
  if exist(brain, 'file')
    slab = double(nifti_read(brain))(:, :, 80:99);
    want = spline_coefficients_reference(slab);
    check('brain slab: the Octave code''s bits', sameBits(CubePrefilter(slab), want));
    setenv('CUBETOOLS_THREADS', '13');
    many = CubePrefilter(slab);
    unsetenv('CUBETOOLS_THREADS');
    check('brain slab: 13 threads', sameBits(many, want));
  else
    check(['the brain (Debian''s mricron-data) at ' brain], false);
  end

  for s = {[20 30 10], [1 5 7], [9 1 1], [33 2 40]}
    f = randn(s{1});
    c = CubePrefilter(f);
    [i, j, k] = ndgrid(1:size(f, 1), 1:size(f, 2), 1:size(f, 3));
    v = CubeSample([i(:) j(:) k(:)], c, [0 0 0]);
    check(sprintf('%s: CubeSample gives the nodes back', mat2str(s{1})), ...
          max(abs(v - f(:))) <= 1e-14 * max(abs(f(:))));
  end
  status = check_summary();
end

function same = sameBits(a, b)
  same = isequal(size(a), size(b)) && strcmp(class(a), class(b)) && ...
         isequal(typecast(a(:), 'uint64'), typecast(b(:), 'uint64'));
end
