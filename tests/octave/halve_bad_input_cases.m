function cases = halve_bad_input_cases()
% Calls that CubeHalve must refuse with a clear error, never a crash.
  t = {
    'one input',          'CubeHalve(ones(3))',                    'CubeHalve:tooFewInputs',   'takes 2 inputs (V, AXES), 1 given'
    'three inputs',       'CubeHalve(ones(3), [1 1 1], 1)',        'CubeHalve:badInput',       'takes 2 inputs (V, AXES), 3 given'
    'two outputs',        '[a, b] = CubeHalve(ones(3), [1 1 1])',  'CubeHalve:tooManyOutputs', 'at most 1 output, 2 requested'
    'single V',           'CubeHalve(single(ones(3)), [1 1 1])',   'CubeHalve:badInput',       'V must be a real, non-sparse double array'
    'complex V',          'CubeHalve([1 2i], [1 1 1])',            'CubeHalve:badInput',       'V must be a real, non-sparse double array'
    'sparse V',           'CubeHalve(speye(4), [1 1 1])',          'CubeHalve:badInput',       'V must be a real, non-sparse double array'
    'cell V',             'CubeHalve({1}, [1 1 1])',               'CubeHalve:badInput',       'V must be a real, non-sparse double array'
    'four dimensions',    'CubeHalve(ones(2, 2, 2, 2), [1 1 1])',  'CubeHalve:badInput',       'V must have at most 3 dimensions, it has 4'
    'logical AXES',       'CubeHalve(ones(3), true(1, 3))',        'CubeHalve:badInput',       'AXES must be a real, non-sparse double array'
    'short AXES',         'CubeHalve(ones(3), [1 1])',             'CubeHalve:badInput',       'AXES must have at least 3 elements, it has 2'
    'AXES of 2',          'CubeHalve(ones(3), [0 2 1])',           'CubeHalve:badInput',       'AXES must hold 0 (keep) or 1 (halve) for x, y and z'
    'NaN in AXES',        'CubeHalve(ones(3), [NaN 1 1])',         'CubeHalve:badInput',       'AXES must hold 0 (keep) or 1 (halve) for x, y and z'
  };
  cases = cell2struct(t, {'name', 'code', 'id', 'message'}, 2);
end
