program P40Rpn;
{ A reverse Polish calculator reading integers and operators from
  standard input, with a stack in an array and error messages. }
var
  stack: array [1..50] of LONGINT;
  sp: LONGINT;
  tok: STRING;
  line: STRING;
  i, v, code: LONGINT;

procedure Push(v: LONGINT);
begin
  sp := sp + 1;
  stack[sp] := v;
end;

function Pop: LONGINT;
begin
  if sp = 0 then
  begin
    WriteLn('stack empty');
    Pop := 0;
  end
  else
  begin
    Pop := stack[sp];
    sp := sp - 1;
  end;
end;

procedure Apply(const op: STRING);
var
  a, b: LONGINT;
begin
  b := Pop;
  a := Pop;
  if op = '+' then Push(a + b)
  else if op = '-' then Push(a - b)
  else if op = '*' then Push(a * b)
  else if op = '/' then
  begin
    if b = 0 then begin WriteLn('division by zero'); Push(0); end
    else Push(a div b);
  end;
end;

begin
  while not Eof do
  begin
    ReadLn(line);
    sp := 0;
    line := line + ' ';
    tok := '';
    for i := 1 to Length(line) do
      if line[i] = ' ' then
      begin
        if tok <> '' then
        begin
          Val(tok, v, code);
          if code = 0 then Push(v) else Apply(tok);
          tok := '';
        end;
      end
      else
        tok := tok + line[i];
    if sp = 1 then WriteLn(stack[1]) else WriteLn('bad expression (', sp, ' left)');
  end;
end.
