function cases = prefilter_bad_input_cases()
% Calls that CubePrefilter must refuse with a clear error, never a crash.
  t = {
    'no input',            'CubePrefilter()',                         'CubePrefilter:tooFewInputs',   'takes 1 input (V), 0 given'
    'two inputs',          'CubePrefilter(ones(3), 1)',               'CubePrefilter:badInput',       'takes 1 input (V), 2 given'
    'two outputs',         '[a, b] = CubePrefilter(ones(3))',         'CubePrefilter:tooManyOutputs', 'at most 1 output, 2 requested'
    'single',              'CubePrefilter(single(ones(3)))',          'CubePrefilter:badInput',       'V must be a real, non-sparse double array'
    'uint8',               'CubePrefilter(uint8(ones(3)))',           'CubePrefilter:badInput',       'V must be a real, non-sparse double array'
    'logical',             'CubePrefilter(true(3))',                  'CubePrefilter:badInput',       'V must be a real, non-sparse double array'
    'char',                'CubePrefilter(''abc'')',                  'CubePrefilter:badInput',       'V must be a real, non-sparse double array'
    'cell',                'CubePrefilter({1})',                      'CubePrefilter:badInput',       'V must be a real, non-sparse double array'
    'struct',              'CubePrefilter(struct())',                 'CubePrefilter:badInput',       'V must be a real, non-sparse double array'
    'function handle',     'CubePrefilter(@sin)',                     'CubePrefilter:badInput',       'V must be a real, non-sparse double array'
    'complex',             'CubePrefilter([1 2i; 3 4])',              'CubePrefilter:badInput',       'V must be a real, non-sparse double array'
    'sparse',              'CubePrefilter(speye(4))',                 'CubePrefilter:badInput',       'V must be a real, non-sparse double array'
    'NaN',                 'CubePrefilter([1 2 NaN 4])',              'CubePrefilter:badInput',       'V must be finite (no NaN or Inf): element 3 is not'
    'Inf',                 'CubePrefilter(cat(3, ones(2), [1 Inf; 1 1]))', 'CubePrefilter:badInput',  'V must be finite (no NaN or Inf): element 7 is not'
    '-Inf first',          'CubePrefilter([-Inf 1])',                 'CubePrefilter:badInput',       'V must be finite (no NaN or Inf): element 1 is not'
    'four dimensions',     'CubePrefilter(ones(2, 2, 2, 2))',         'CubePrefilter:badInput',       'V must have at most 3 dimensions, it has 4'
    'five dimensions',     'CubePrefilter(ones(1, 1, 1, 1, 2))',      'CubePrefilter:badInput',       'V must have at most 3 dimensions, it has 5'
  };
  cases = cell2struct(t, {'name', 'code', 'id', 'message'}, 2);
end
