program pl0;
{ A compiler-interpreter of a small language in the style of PL/0: the
  source is read from standard input, compiled to stack code and run. }
const
  MaxCode = 600; MaxSym = 60; MaxStack = 500;
type
  TSym = (sNone, sNum, sIdent, sPlus, sMinus, sTimes, sSlash, sEql, sNeq, sLss, sGtr, sLeq, sGeq,
          sLParen, sRParen, sComma, sSemi, sPeriod, sBecomes, sBegin, sEnd, sIf, sThen, sWhile,
          sDo, sCall, sConst, sVar, sProc, sWrite, sOdd, sEof);
  TOp = (oLit, oLod, oSto, oCal, oInt, oJmp, oJpc, oOpr, oWrt);
  TInstr = record op: TOp; l, a: Integer end;
  TKind = (kConst, kVar, kProc);
  TEntry = record name: string[10]; kind: TKind; val, level, adr: Integer end;
var
  ch: Char; atEnd: Boolean;
  sym: TSym; id: string[10]; num: LongInt;
  code: array[0..MaxCode] of TInstr; cx: Integer;
  table: array[0..MaxSym] of TEntry; tx: Integer;
  errors: Integer;
  lineNo: Integer;

procedure NextCh;
begin
  if Eof then begin atEnd := True; ch := ' ' end
  else if Eoln then begin ReadLn; ch := ' '; Inc(lineNo) end
  else Read(ch);
end;

procedure Error(const msg: string);
begin Inc(errors); WriteLn('error at line ', lineNo, ': ', msg) end;

procedure GetSym;
var w: string[10];
begin
  while (ch = ' ') and not atEnd do NextCh;
  if atEnd then begin sym := sEof; Exit end;
  if (ch >= 'a') and (ch <= 'z') then
  begin
    w := '';
    repeat
      if Length(w) < 10 then w := w + ch;
      NextCh;
    until not (((ch >= 'a') and (ch <= 'z')) or ((ch >= '0') and (ch <= '9'))) or atEnd;
    id := w; sym := sIdent;
    if w = 'begin' then sym := sBegin else if w = 'end' then sym := sEnd
    else if w = 'if' then sym := sIf else if w = 'then' then sym := sThen
    else if w = 'while' then sym := sWhile else if w = 'do' then sym := sDo
    else if w = 'call' then sym := sCall else if w = 'const' then sym := sConst
    else if w = 'var' then sym := sVar else if w = 'procedure' then sym := sProc
    else if w = 'write' then sym := sWrite else if w = 'odd' then sym := sOdd;
  end
  else if (ch >= '0') and (ch <= '9') then
  begin
    num := 0; sym := sNum;
    repeat num := num * 10 + Ord(ch) - Ord('0'); NextCh until not ((ch >= '0') and (ch <= '9')) or atEnd;
  end
  else
  begin
    case ch of
      '+': sym := sPlus; '-': sym := sMinus; '*': sym := sTimes; '/': sym := sSlash;
      '(': sym := sLParen; ')': sym := sRParen; ',': sym := sComma; ';': sym := sSemi;
      '.': sym := sPeriod; '=': sym := sEql; '#': sym := sNeq;
      ':': begin NextCh; if ch = '=' then sym := sBecomes else sym := sNone end;
      '<': begin NextCh; if ch = '=' then sym := sLeq else begin sym := sLss; Exit end end;
      '>': begin NextCh; if ch = '=' then sym := sGeq else begin sym := sGtr; Exit end end;
    else sym := sNone;
    end;
    NextCh;
  end;
end;

procedure Gen(o: TOp; l, a: Integer);
begin
  if cx > MaxCode then begin Error('program too long'); Exit end;
  code[cx].op := o; code[cx].l := l; code[cx].a := a; Inc(cx);
end;

procedure Expect(s: TSym; const what: string);
begin if sym = s then GetSym else Error(what + ' expected') end;

procedure Enter(k: TKind; lev: Integer; var dx: Integer);
begin
  Inc(tx);
  with table[tx] do
  begin
    name := id; kind := k; level := lev;
    case k of
      kConst: val := num;
      kVar: begin adr := dx; Inc(dx) end;
      kProc: adr := 0;
    end;
  end;
end;

function Position(const n: string): Integer;
var i: Integer;
begin
  table[0].name := n; i := tx;
  while table[i].name <> n do Dec(i);
  Position := i;
end;

procedure Block(lev, tx0: Integer);
var dx, cx0, tx1: Integer;

  procedure Expression; forward;

  procedure Factor;
  var i: Integer;
  begin
    if sym = sIdent then
    begin
      i := Position(id);
      if i = 0 then Error('unknown ' + id)
      else with table[i] do
        case kind of
          kConst: Gen(oLit, 0, val);
          kVar: Gen(oLod, lev - level, adr);
          kProc: Error('procedure in expression');
        end;
      GetSym;
    end
    else if sym = sNum then begin Gen(oLit, 0, num); GetSym end
    else if sym = sLParen then begin GetSym; Expression; Expect(sRParen, ')') end
    else begin Error('factor expected'); GetSym end;
  end;

  procedure Term;
  var op: TSym;
  begin
    Factor;
    while (sym = sTimes) or (sym = sSlash) do
    begin
      op := sym; GetSym; Factor;
      if op = sTimes then Gen(oOpr, 0, 4) else Gen(oOpr, 0, 5);
    end;
  end;

  procedure Expression;
  var op: TSym;
  begin
    if (sym = sPlus) or (sym = sMinus) then
    begin op := sym; GetSym; Term; if op = sMinus then Gen(oOpr, 0, 1) end
    else Term;
    while (sym = sPlus) or (sym = sMinus) do
    begin
      op := sym; GetSym; Term;
      if op = sPlus then Gen(oOpr, 0, 2) else Gen(oOpr, 0, 3);
    end;
  end;

  procedure Condition;
  var op: TSym;
  begin
    if sym = sOdd then begin GetSym; Expression; Gen(oOpr, 0, 6) end
    else
    begin
      Expression;
      op := sym;
      if not (op in [sEql, sNeq, sLss, sGtr, sLeq, sGeq]) then Error('relation expected')
      else
      begin
        GetSym; Expression;
        case op of
          sEql: Gen(oOpr, 0, 8); sNeq: Gen(oOpr, 0, 9); sLss: Gen(oOpr, 0, 10);
          sGeq: Gen(oOpr, 0, 11); sGtr: Gen(oOpr, 0, 12); sLeq: Gen(oOpr, 0, 13);
        end;
      end;
    end;
  end;

  procedure Statement;
  var i, cx1, cx2: Integer;
  begin
    case sym of
      sIdent:
        begin
          i := Position(id);
          if (i = 0) or (table[i].kind <> kVar) then Error('variable expected');
          GetSym; Expect(sBecomes, ':=');
          Expression;
          if i <> 0 then Gen(oSto, lev - table[i].level, table[i].adr);
        end;
      sCall:
        begin
          GetSym;
          i := Position(id);
          if (i = 0) or (table[i].kind <> kProc) then Error('procedure expected')
          else Gen(oCal, lev - table[i].level, table[i].adr);
          GetSym;
        end;
      sWrite: begin GetSym; Expression; Gen(oWrt, 0, 0) end;
      sBegin:
        begin
          GetSym; Statement;
          while sym = sSemi do begin GetSym; Statement end;
          Expect(sEnd, 'end');
        end;
      sIf:
        begin
          GetSym; Condition; Expect(sThen, 'then');
          cx1 := cx; Gen(oJpc, 0, 0); Statement; code[cx1].a := cx;
        end;
      sWhile:
        begin
          cx1 := cx; GetSym; Condition; cx2 := cx; Gen(oJpc, 0, 0);
          Expect(sDo, 'do'); Statement; Gen(oJmp, 0, cx1); code[cx2].a := cx;
        end;
    end;
  end;

begin
  dx := 3; tx1 := tx;
  table[tx].adr := cx; Gen(oJmp, 0, 0);
  if sym = sConst then
  begin
    repeat
      GetSym;
      if sym = sIdent then begin GetSym; Expect(sEql, '='); if sym = sNum then begin Enter(kConst, lev, dx); GetSym end end;
    until sym <> sComma;
    Expect(sSemi, ';');
  end;
  if sym = sVar then
  begin
    repeat GetSym; if sym = sIdent then begin Enter(kVar, lev, dx); GetSym end until sym <> sComma;
    Expect(sSemi, ';');
  end;
  while sym = sProc do
  begin
    GetSym;
    if sym = sIdent then begin Enter(kProc, lev, dx); GetSym end;
    Expect(sSemi, ';');
    Block(lev + 1, tx);
    Expect(sSemi, ';');
  end;
  code[table[tx1].adr].a := cx;
  table[tx1].adr := cx;
  cx0 := cx;
  Gen(oInt, 0, dx);
  Statement;
  Gen(oOpr, 0, 0);
  if cx0 < 0 then Error('impossible');
  tx := tx0;
end;

procedure Interpret;
var
  p, b, t, steps: LongInt;
  i: TInstr;
  s: array[1..MaxStack] of LongInt;

  function Base(l: LongInt): LongInt;
  var b1: LongInt;
  begin b1 := b; while l > 0 do begin b1 := s[b1]; Dec(l) end; Base := b1 end;

begin
  t := 0; b := 1; p := 0; steps := 0;
  s[1] := 0; s[2] := 0; s[3] := 0;
  repeat
    i := code[p]; Inc(p); Inc(steps);
    with i do
      case op of
        oLit: begin Inc(t); s[t] := a end;
        oOpr:
          case a of
            0: begin t := b - 1; p := s[t + 3]; b := s[t + 2] end;
            1: s[t] := -s[t];
            2: begin Dec(t); s[t] := s[t] + s[t + 1] end;
            3: begin Dec(t); s[t] := s[t] - s[t + 1] end;
            4: begin Dec(t); s[t] := s[t] * s[t + 1] end;
            5: begin Dec(t); if s[t + 1] <> 0 then s[t] := s[t] div s[t + 1] end;
            6: s[t] := Ord(Odd(s[t]));
            8: begin Dec(t); s[t] := Ord(s[t] = s[t + 1]) end;
            9: begin Dec(t); s[t] := Ord(s[t] <> s[t + 1]) end;
            10: begin Dec(t); s[t] := Ord(s[t] < s[t + 1]) end;
            11: begin Dec(t); s[t] := Ord(s[t] >= s[t + 1]) end;
            12: begin Dec(t); s[t] := Ord(s[t] > s[t + 1]) end;
            13: begin Dec(t); s[t] := Ord(s[t] <= s[t + 1]) end;
          end;
        oLod: begin Inc(t); s[t] := s[Base(l) + a] end;
        oSto: begin s[Base(l) + a] := s[t]; Dec(t) end;
        oCal: begin s[t + 1] := Base(l); s[t + 2] := b; s[t + 3] := p; b := t + 1; p := a end;
        oInt: t := t + a;
        oJmp: p := a;
        oJpc: begin if s[t] = 0 then p := a; Dec(t) end;
        oWrt: begin WriteLn(s[t]); Dec(t) end;
      end;
  until (p = 0) or (steps > 1000000);
  WriteLn('steps: ', steps);
end;

begin
  atEnd := False; lineNo := 1; errors := 0; cx := 0; tx := 0;
  ch := ' ';
  GetSym;
  Block(0, 0);
  if sym <> sPeriod then Error('. expected');
  WriteLn('code: ', cx, ' instructions, ', errors, ' errors');
  if errors = 0 then Interpret;
end.
