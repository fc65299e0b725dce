program dt;
type
  TR1 = record
    f1: shortint;
    f2: dword;
    f3: shortint;
    f4: array[-1..1] of smallint;
  end;
  TA1 = array[3..4] of string;
  TA2 = array[3..7] of shortint;
procedure t2;
  var
    v24: char;
    v26: TR1;
begin
  v24 := 'I';
  v26.f1 := -128;
  v26.f2 := 434;
  v26.f3 := -41;
  v26.f4[-1] := 822;
  v26.f4[0] := -753;
  v26.f4[1] := 121;
  writeln(v24, ' ', '4BNK9HlC' + 'R', ' ', (not (true = (v26.f2 >= v26.f3))), ' ', 'SxLr' + '2AnJ');
end;
begin
  t2;
end.
