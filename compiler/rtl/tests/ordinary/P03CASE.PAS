program P03Case;
{ CASE with ranges, lists and ELSE over integers, chars and enumerations. }
type
  TColor = (Red, Green, Blue, Yellow);
var
  i: LONGINT;
  c: CHAR;
  col: TColor;
  s: STRING;
begin
  for i := 0 to 12 do
    case i of
      0: WriteLn('zero');
      1, 2, 3: WriteLn('small ', i);
      4..8: WriteLn('medium ', i);
      10: WriteLn('ten');
    else
      WriteLn('other ', i);
    end;
  s := 'aZ5 !';
  for i := 1 to Length(s) do
  begin
    c := s[i];
    case c of
      'a'..'z': WriteLn(c, ' lower');
      'A'..'Z': WriteLn(c, ' upper');
      '0'..'9': WriteLn(c, ' digit');
      ' ': WriteLn('space');
    else
      WriteLn('punct');
    end;
  end;
  for col := Red to Yellow do
    case col of
      Red: WriteLn('red');
      Green, Blue: WriteLn('cool');
    else
      WriteLn('other colour');
    end;
end.
